// Probe: the system's message text for error 2 (ERROR_FILE_NOT_FOUND).
// Windows (English): "The system cannot find the file specified."
// Wine 8: "File not found." Exits 0 only when the text is Windows' own.
#include <windows.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, ERROR_FILE_NOT_FOUND,
                   MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, NULL);
    text[strcspn(text, "\r\n")] = 0;
    printf("FormatMessage(2): \"%s\"\n", text);
    return strcmp(text, "The system cannot find the file specified.") == 0 ? 0 : 1;
}
