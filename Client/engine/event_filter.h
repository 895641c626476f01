#pragma once

// Whether a local change may go to the platform. Every local folder of a task carries
// selective-synchronisation bits (S 1, D 2, F 4): a change where nothing is monitored is
// ignored; a change the bits refuse in a partly synchronised place is cancelled and undone on
// disk, so that the local tree again matches what the platform holds. Hidden elements are
// ignored, except office lock files.

#include "engine/local_event_entity.h"

enum FilterResult : int { Cancel = 0, Pass = 1, Ignore = 2 };

// Reads the record, changes nothing in it.
FilterResult filter_local_event(const SharedLocalEvent& event);
// Undoes the refused change by its type: a creation is sent to the recycle bin, a deletion is
// fetched back from the platform, a move is moved back.
void cancel_local_event(const SharedLocalEvent& event);
