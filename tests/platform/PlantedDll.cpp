// A DLL that a program's folder may hold under a name no system DLL has: the
// DLL search test plants it beside its program.
extern "C" __declspec(dllexport) int ZentrelPlanted() {
  return 42;
}
