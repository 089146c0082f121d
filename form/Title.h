#pragma once

/// The application's title: the window's taskbar title and the caption of
/// every message box.
inline constexpr const char* kApplicationTitle = "ZIZODU1Z";
