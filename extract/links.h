// Symbolic link entries made on Unix: the engine writes the target's text
// into the entry's file, which then becomes the link when the target stays
// inside the destination.
#pragma once

namespace extract {

// The file at output holds the link's target text, as the engine wrote it;
// it becomes the link itself, or goes. name: the entry's name (native
// separators) below the destination, whose folders are real ones on the way
// (JoinEntryPath saw to it). nullptr when made, else why not, in words.
const char* MakeLinkFromFile(const char* name, const char* output);

}  // namespace extract
