/*
 * Keeps one map from session to the owner of its turn, behind one mutex. No entry means the turn
 * is free, and a refused take returns at once instead of waiting.
 */
#include "ssh/channelopenturn.h"

#include <map>
#include <mutex>

namespace tarnwick::channelopenturn {

namespace {

std::mutex turnsMutex;
std::map<const LIBSSH2_SESSION *, const void *> &turns()
{
    static std::map<const LIBSSH2_SESSION *, const void *> held;
    return held;
}

} // namespace

bool take(LIBSSH2_SESSION *session, const void *owner)
{
    std::lock_guard<std::mutex> lock(turnsMutex);
    const auto [found, taken] = turns().emplace(session, owner);
    // emplace leaves an existing entry alone, so a repeated take by the holder succeeds and
    // another owner's fails.
    return taken || found->second == owner;
}

void give(LIBSSH2_SESSION *session, const void *owner)
{
    std::lock_guard<std::mutex> lock(turnsMutex);
    const auto found = turns().find(session);
    if (found != turns().end() && found->second == owner)
        turns().erase(found);
}

bool isTaken(LIBSSH2_SESSION *session)
{
    std::lock_guard<std::mutex> lock(turnsMutex);
    return turns().count(session) > 0;
}

} // namespace tarnwick::channelopenturn
