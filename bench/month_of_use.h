#pragma once

// A month of the tray timer in under a minute: the engine, the tray, the
// notifier and the history wired as start-up wires them, driven through 30
// days of phases one simulated minute per turn of the event loop, then
// through 5,000 phase ends in a row. Prints the resident memory after the
// first day and at the end of each stage. Runs in a process of its own, under
// the display it finds (off-screen when there is none), with its home and
// data folders in a throw-away folder.
int measure_month_of_use(int& argc, char** argv);
