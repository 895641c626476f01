#pragma once

// The engine fills the seams through which the layers below it reach its folder trees, its
// event queues and its lock registry. Called once at start-up (and by the tests that need the
// real engine behind a seam).
void install_engine_seams();
