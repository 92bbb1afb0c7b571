// A TCP relay on 127.0.0.1 that holds every chunk for a fixed delay in each direction, so a
// loopback connection behaves like a link with that round trip and no other limit.
//
//   tarnwick_delayproxy --target-port PORT --delay-us MICROSECONDS [--max-seconds S]
//
// Prints "port N" once it listens, relays until its standard input closes (or its parent dies,
// or S seconds have passed: one hour unless told), then exits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadSize = 1 << 20;
// Far above what an SSH channel window keeps in flight; it only stops a stalled reader from
// letting the queue grow without end.
constexpr size_t kQueueLimit = 64u << 20;
constexpr int kSendBuffer = 4 << 20;

struct Options {
    int targetPort = 0;
    int delayUs = 10000;
    int maxSeconds = 3600;
};

// Chunks read from one socket, each waiting for its moment to be written to the other.
class DelayQueue
{
public:
    struct Chunk {
        std::vector<char> data; // empty: the sender closed its side
        Clock::time_point due;
    };

    void push(Chunk chunk)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_roomFreed.wait(lock, [&] { return m_bytes < kQueueLimit || m_closed; });
        m_bytes += chunk.data.size();
        m_chunks.push_back(std::move(chunk));
        m_chunkAdded.notify_one();
    }

    Chunk pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_chunkAdded.wait(lock, [&] { return !m_chunks.empty(); });
        Chunk chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
        m_bytes -= chunk.data.size();
        m_roomFreed.notify_one();
        return chunk;
    }

    // The writer gave up: a reader waiting for room must not wait for ever.
    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_roomFreed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_chunkAdded;
    std::condition_variable m_roomFreed;
    std::deque<Chunk> m_chunks;
    size_t m_bytes = 0;
    bool m_closed = false;
};

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

void readInto(int from, DelayQueue &queue, std::chrono::microseconds delay)
{
    std::vector<char> buffer(kReadSize);
    for (;;) {
        const ssize_t count = ::recv(from, buffer.data(), buffer.size(), 0);
        if (count < 0 && errno == EINTR)
            continue;
        const Clock::time_point due = Clock::now() + delay;
        if (count <= 0) {
            queue.push({{}, due});
            return;
        }
        queue.push({std::vector<char>(buffer.data(), buffer.data() + count), due});
    }
}

void writeFrom(DelayQueue &queue, int from, int to)
{
    for (;;) {
        DelayQueue::Chunk chunk = queue.pop();
        std::this_thread::sleep_until(chunk.due);
        if (chunk.data.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        if (!sendAll(to, chunk.data.data(), chunk.data.size())) {
            // The receiver is gone: stop the reader of this direction and drain what it queues.
            queue.close();
            ::shutdown(from, SHUT_RD);
            while (!queue.pop().data.empty()) {
            }
            return;
        }
    }
}

void tune(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
}

int connectToTarget(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    tune(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One accepted client: two directions, each a reader and a writer thread.
void relay(int client, int targetPort, std::chrono::microseconds delay)
{
    tune(client);
    const int server = connectToTarget(targetPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    DelayQueue toServer;
    DelayQueue toClient;
    std::thread threads[] = {
        std::thread(readInto, client, std::ref(toServer), delay),
        std::thread(writeFrom, std::ref(toServer), client, server),
        std::thread(readInto, server, std::ref(toClient), delay),
        std::thread(writeFrom, std::ref(toClient), server, client),
    };
    for (std::thread &thread : threads)
        thread.join();
    ::close(server);
    ::close(client);
}

int listenOnLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool parseOptions(int argc, char **argv, Options *options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--target-port")
            options->targetPort = value;
        else if (name == "--delay-us")
            options->delayUs = value;
        else if (name == "--max-seconds")
            options->maxSeconds = value;
        else
            return false;
    }
    return options->targetPort > 0 && options->targetPort < 65536 && options->delayUs >= 0
           && options->maxSeconds > 0;
}

// True while the parent keeps our standard input open.
bool standardInputOpen()
{
    char scratch[256];
    const ssize_t count = ::read(STDIN_FILENO, scratch, sizeof scratch);
    return count > 0 || (count < 0 && errno == EINTR);
}

} // namespace

int main(int argc, char **argv)
{
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 1;

    Options options;
    if (!parseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s --target-port PORT --delay-us MICROSECONDS [--max-seconds S]\n",
                     argv[0]);
        return 2;
    }
    const int listener = listenOnLoopback();
    if (listener < 0) {
        std::perror("listen on 127.0.0.1");
        return 1;
    }
    std::printf("port %d\n", boundPort(listener));
    std::fflush(stdout);

    const auto deadline = Clock::now() + std::chrono::seconds(options.maxSeconds);
    const std::chrono::microseconds delay(options.delayUs);
    while (Clock::now() < deadline) {
        pollfd fds[] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0)
            continue;
        if ((fds[1].revents & (POLLIN | POLLHUP)) && !standardInputOpen())
            break;
        if (fds[0].revents & POLLIN) {
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                std::thread(relay, client, options.targetPort, delay).detach();
        }
    }
    // Relays may still run; the kernel closes their sockets with the process.
    std::fflush(stdout);
    ::_exit(0);
}
