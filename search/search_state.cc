/*
 * Defines the program-wide search state; static storage starts every level pointer null.
 */
#include "search/search_state.h"

SearchState search_state;
