#pragma once

// Puts every test knob of this layer back to its default (real clock, real randomness, system
// launcher, default files and places, no injected failure). The test main calls it after each
// test, so no knob leaks from one test into the next.

namespace plat {

// Test knob.
void reset_test_knobs();

}  // namespace plat
