#pragma once

#include <QString>

class TestEnvironment;

namespace bench {

// What the real window went through while it listed one very large remote folder.
struct ListingRun {
    bool ok = false;
    QString error;
    qsizetype rows = 0;
    double firstRowMs = 0;        // from the click to the first row of the folder in the tree
    double seconds = 0;           // from the click to the end of the listing
    double orderedSeconds = 0;    // from the click until its rows stand in the list's order
    double maxEventLoopGapMs = 0; // the GUI thread's longest pause meanwhile
    double maxArrivalGapMs = 0;   // the same, while the rows arrived (before they are put in order)
    double peakRssMiB = 0;        // the whole process, window and tree included
    double reorderMaxGapMs = -1;  // the GUI thread's longest pause while the rows move into another order
    double leaveMaxGapMs = -1;    // the GUI thread's longest pause from a click on ".." to the parent's rows
};

// Lists a folder of `entries` entries served by the misbehaving test server in a real
// MainWindow (offscreen), by a click on its row, as a user would.
ListingRun measureLargeListing(const TestEnvironment &environment, int entries);

} // namespace bench
