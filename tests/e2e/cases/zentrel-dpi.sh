# zentrel.exe at 144 DPI (the prefix's LogPixels, run with --dpi 144): the
# program declares itself DPI aware and scales its 96-DPI design by 1.5, so
# the main window's client area is 497 x 189 and every control of the main
# window and the About box sits at 1.5 times its designed place and size;
# the fonts grow alike (the About box's version line still fits its text).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
[ "$dpi" == 144 ] || fail "this case runs at 144 DPI (--dpi 144), not $dpi"

auto wait-window Zentrel 40
auto expect-rect Zentrel client 0 0 497 189
check_main_window
screenshot main-window-144dpi
check_about_box

auto syscommand Zentrel close
expect_program_exit 20
expect_log_tail "Quit Zentrel" "$QUIT_RULE"
