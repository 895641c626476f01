#pragma once

// The platform configuration that the engine's start-up fetched, kept for the whole process
// and read by the rights code (through the file-system layer's seam) and the listings.

#include "api/publicconfig.h"

#include <memory>

// Replaces the kept configuration (null forgets it).
void publish_public_config(std::shared_ptr<const publicconfig> config);
// Null until a configuration was published.
std::shared_ptr<const publicconfig> published_public_config();
