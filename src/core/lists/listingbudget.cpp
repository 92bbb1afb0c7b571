/*
 * Works out the listing memory step from the environment or, failing that, physical memory.
 */
#include "lists/listingbudget.h"

#include <QString>

#include <algorithm>

#include <unistd.h>

namespace tarnwick {

namespace {

qint64 physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() gives -1 on failure; the 0 returned then selects the largest step.
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

} // namespace

qint64 ListingBudget::stepFor(qint64 physicalBytes)
{
    // A machine that cannot say gets the largest step.
    return physicalBytes > 0 ? std::min(kLargestStep, physicalBytes / 8) : kLargestStep;
}

qint64 ListingBudget::defaultStep()
{
    bool valid = false;
    const qint64 mebibytes = qEnvironmentVariable("TARNWICK_LISTING_BUDGET_MIB").toLongLong(&valid);
    // An unset, non-numeric, zero or negative value falls through to the machine's step: 4 GiB of
    // memory gives 512 MiB.
    if (valid && mebibytes > 0)
        return mebibytes * 1024 * 1024;
    return stepFor(physicalMemoryBytes());
}

} // namespace tarnwick
