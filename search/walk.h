// The directory walk: depth first, in the platform's listing order.
#pragma once

// Walks the tree below the start directory held in the working path,
// handing every entry that cannot be listed to the date test. Entries whose
// names begin with "." are passed over; so is a directory that is one of
// the directories being walked above it, and a path that would not fit.
void walk();
