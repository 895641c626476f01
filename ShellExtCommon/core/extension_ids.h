#pragma once

// The fixed COM identifiers of the three file-manager extensions, in registry form. They never
// change between versions: the installer looks the classes up by them, and the type
// libraries (the .idl files beside each extension) carry the same values.

namespace shellext::ids {

// KVOverlays
inline constexpr const char* overlay_library = "{C4E5AD01-B209-45E3-9AEA-0CAEF3B4B07E}";
inline constexpr const char* overlay_application = "{EA20622B-7E0A-4753-9ECB-CC3FF2051AD2}";
inline constexpr const char* syncing_overlay = "{E3FF3243-1FD8-407B-83F0-05EA3C22457B}";
inline constexpr const char* checked_overlay = "{5E4FF4E7-8FA7-497E-A152-69397C2B95A1}";
inline constexpr const char* locked_overlay = "{E51199A4-4A1C-44C3-ABAA-62D63C5340C1}";
inline constexpr const char* someone_else_locked_overlay = "{7B4AE590-DB9D-491E-B0C9-BDBBA1BC16EB}";
inline constexpr const char* offline_overlay = "{918D178D-A148-4574-9172-31B4459CC37D}";
inline constexpr const char* error_overlay = "{AE5FB9F2-E915-4B5E-91C3-F02640214E05}";
inline constexpr const char* online_overlay = "{69F55B7D-C188-4A6F-8620-70CEA193FEAE}";

// KVCopyHook
inline constexpr const char* copy_hook_library = "{67CEEB52-F0A6-4F46-A3FB-E0CE53CF40D4}";
inline constexpr const char* copy_hook_application = "{50FC41DD-93D2-443F-9CA9-4D20463A6E3F}";
inline constexpr const char* copy_hook = "{9C1DE2C7-79EF-42C0-A05F-1CF501745000}";

// KVContextMenu
inline constexpr const char* context_menu_library = "{A357A7A3-6ED9-4896-B99E-719B5FC4AB92}";
inline constexpr const char* context_menu_application = "{5F286E19-739C-4570-BDA1-A770A00C38FB}";
inline constexpr const char* context_menu = "{6A36470A-1D5A-4C29-9FC3-E778E34ED790}";

}  // namespace shellext::ids
