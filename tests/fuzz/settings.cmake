# The settings file reader needs only Qt Core (its base64), so its two sources are built straight
# into the target instead of pulling in the desktop layer.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
lumerest_fuzz(fuzz_settings_file
  SOURCES SettingsFileFuzz.cpp
          ${PROJECT_SOURCE_DIR}/platform/freedesktop/LinuxUserDefaults.cpp
          ${PROJECT_SOURCE_DIR}/platform/freedesktop/AtomicFile.cpp
  LIBS lumerest_platform nlohmann_json::nlohmann_json Qt6::Core)
