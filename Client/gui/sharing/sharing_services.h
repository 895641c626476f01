#pragma once

// Fills the seam through which the command server's requests and the hub open the sharing
// windows.
void install_sharing_services();
