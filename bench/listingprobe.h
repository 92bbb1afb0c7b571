#pragma once

#include <QList>
#include <QPair>
#include <QString>

class TestEnvironment;

namespace bench {

// What the real window went through while it listed one very large remote folder.
struct ListingRun {
    bool ok = false;
    QString error;
    QString platform;             // Qt's platform plugin the window ran on
    qsizetype rows = 0;
    double firstRowMs = 0;        // from the click to the first row of the folder in the list
    double seconds = 0;           // from the click to the last row of the folder in the list
    double orderedSeconds = 0;    // from the click until its rows stand in the list's order
    double maxEventLoopGapMs = 0; // the GUI thread's longest pause meanwhile
    double maxArrivalGapMs = 0;   // the same, while the rows arrived (before they are put in order)
    double peakRssMiB = 0;        // the whole process, window and list included
    double reorderMaxGapMs = -1;  // the GUI thread's longest pause while the rows move into another order
    double leaveMaxGapMs = -1;    // the GUI thread's longest pause from a click on ".." to the parent's rows
    // The filter field typed into, one key at a time; -1: the window has no such field.
    double filterMaxGapMs = -1;   // the GUI thread's longest pause from the first key until the rows settled
    double filterSettleMs = -1;   // from the last key until the rows settled
    qsizetype filterRows = -1;    // rows shown then
    qsizetype filterExpectedRows = -1;  // the folder's names that contain the typed text
    double filterClearMaxGapMs = -1;    // the longest pause while the field is emptied and all rows come back
};

// Lists a folder of `entries` entries served by the misbehaving test server in a real
// MainWindow on the running platform (offscreen or xcb), by a click on its row, as a user would.
ListingRun measureLargeListing(const TestEnvironment &environment, int entries);

// The run's figures as "name = value" pairs, the names without the "listing-" they are printed
// with; a step that did not run gives "n/a".
QList<QPair<QString, QString>> listingFigures(const ListingRun &run);

} // namespace bench
