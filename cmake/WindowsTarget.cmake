# The oldest Windows the program supports: Windows 7 (6.1). Below it the
# per-user programs folder the installer uses does not exist and SHA-256
# signatures are not checked; the program itself needs Vista's CancelIoEx.
# The headers offer nothing newer, and the executables' headers ask for 6.1.
set(ZENTREL_WINDOWS_VERSION 0x0601)
add_compile_definitions(_WIN32_WINNT=${ZENTREL_WINDOWS_VERSION} WINVER=${ZENTREL_WINDOWS_VERSION})
add_link_options(-Wl,--major-subsystem-version,6,--minor-subsystem-version,1
                 -Wl,--major-os-version,6,--minor-os-version,1)
