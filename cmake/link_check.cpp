// The program of each component's link check (CMakeLists.txt): the component
// is linked whole with only the libraries it declares, so a call to a
// component it does not link is an undefined reference here.
int main() { return 0; }
