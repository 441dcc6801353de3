# Warnings are errors on every compiler we build with (g++, MinGW g++, clang).
add_compile_options(-Wall -Wextra -Wpedantic -Werror)
