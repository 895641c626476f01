/*
 * Holds the one instantiation that the header's extern declaration refers to.
 */
#include "core/genericcontainer.h"

template class genericcontainer<std::string>;
