#pragma once

// Fills the foundation's seam of the first-run setup with this library's flow.
void install_setup_services();
