# Native sanitizer variants, chosen by the presets native-asan and native-tsan.
if(ZENTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZENTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz preset (clang): every library is instrumented for libFuzzer and
# checked by AddressSanitizer and UBSan; tests/fuzz links libFuzzer's main
# (and narrows the USB scan target's coverage). Optimised, -O1, as fuzzers
# are usually built: a fuzzing run is all execution.
if(ZENTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
