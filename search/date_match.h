// The date test: is the entry's chosen timestamp, as a date at UTC+9,
// within the period? If so, list it.
#pragma once

#include <cstddef>

#include "platform/listing.h"

// Works out the period of the search state's keys as seconds, once before
// a walk, so that the test of each entry is two comparisons.
void prepare_date_test();

// Lists an entry of status `status` when its chosen timestamp, by the stamp
// mode, lies within the period of the search state's keys; the working
// path holds its full path, `path_length` bytes. An entry whose date
// cannot be shown is passed over.
void list_if_in_period(const FileStatus& status, std::size_t path_length);
