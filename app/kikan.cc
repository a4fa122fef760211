/*
 * Defines the one search state, zeroed before main as a static object.
 */
#include "app/kikan.h"

SearchState search_state;
