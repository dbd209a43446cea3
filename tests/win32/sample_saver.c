/* A screen saver of our own: a program that ends at once (it is only installed, never shown). */
#include <windows.h>

void WINAPI Start(void) { ExitProcess(0); }
