#pragma once

// The setup pages' pictures, registered once before a page is built.
void register_setup_page_resources();
