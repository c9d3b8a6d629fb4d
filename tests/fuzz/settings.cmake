# The settings file reader is plain C++ (no Qt), so its two sources are built straight into the
# target instead of pulling in the desktop layer.
lumerest_fuzz(fuzz_settings_file
  SOURCES SettingsFileFuzz.cpp
          ${PROJECT_SOURCE_DIR}/platform/freedesktop/LinuxUserDefaults.cpp
          ${PROJECT_SOURCE_DIR}/platform/freedesktop/AtomicFile.cpp
  LIBS lumerest_platform nlohmann_json::nlohmann_json)
