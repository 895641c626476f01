#pragma once

// Makes the folder and arrow pictures of the folder selection readable; safe to call many times.
void register_folder_selection_resources();
