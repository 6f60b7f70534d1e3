// Probe: do appending writes of several processes keep every line whole?
// Each child opens the same file with FILE_APPEND_DATA only (no
// FILE_WRITE_DATA, all sharing) and writes lines of varying length, one
// WriteFile each, all children at once.
// Windows: every write lands at the end of the file as the file system
// finds it when the write is done, so the file holds every byte once.
// Wine 8: the server opens the file without O_APPEND and ntdll's NtWriteFile
// takes the end from fstat, then writes there with pwrite; two writers that
// read the same end overwrite each other, so lines go missing or are torn
// (a shorter line over a longer one leaves the longer one's tail). Exits 0
// only when every line is there whole.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define CHILDREN 8
#define LINES 2000
static const wchar_t* kPath = L"C:\\probe-append.log";
static const wchar_t* kGo = L"Local\\quor-probe-append-go";

static int line_text(char* out, int child, int line) {
    // Lengths differ between lines, so an overwrite can leave a tail.
    return sprintf(out, "child=%d line=%d %.*s\n", child, line, (line * 7 + child) % 23, "xxxxxxxxxxxxxxxxxxxxxxx");
}

static int child_main(int child) {
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, kGo);
    HANDLE file = CreateFileW(kPath, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (!go || file == INVALID_HANDLE_VALUE) return 2;
    WaitForSingleObject(go, INFINITE);
    char text[64];
    for (int i = 0; i < LINES; ++i) {
        DWORD n = (DWORD)line_text(text, child, i), written = 0;
        if (!WriteFile(file, text, n, &written, NULL) || written != n) return 3;
    }
    CloseHandle(file);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && wcscmp(argv[1], L"child") == 0) return child_main(_wtoi(argv[2]));

    DeleteFileW(kPath);
    HANDLE go = CreateEventW(NULL, TRUE, FALSE, kGo);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    HANDLE children[CHILDREN];
    long long expected = 0;
    for (int c = 0; c < CHILDREN; ++c) {
        wchar_t line[MAX_PATH + 32];
        swprintf(line, MAX_PATH + 32, L"\"%ls\" child %d", self, c);
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi;
        if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
            printf("CreateProcessW failed: %lu\n", GetLastError());
            return 2;
        }
        CloseHandle(pi.hThread);
        children[c] = pi.hProcess;
        char text[64];
        for (int i = 0; i < LINES; ++i) expected += line_text(text, c, i);
    }
    Sleep(200);  // every child waits at the event
    SetEvent(go);
    WaitForMultipleObjects(CHILDREN, children, TRUE, INFINITE);
    for (int c = 0; c < CHILDREN; ++c) {
        DWORD code = 1;
        GetExitCodeProcess(children[c], &code);
        if (code != 0) {
            printf("child %d failed (%lu)\n", c, code);
            return 2;
        }
    }

    FILE* in = _wfopen(kPath, L"rb");
    if (!in) return 2;
    static int seen[CHILDREN][LINES];
    long long size = 0;
    int whole = 0, torn = 0;
    char buf[256];
    while (fgets(buf, sizeof buf, in)) {
        size += (long long)strlen(buf);
        int c = -1, i = -1;
        char want[64];
        if (sscanf(buf, "child=%d line=%d", &c, &i) == 2 && c >= 0 && c < CHILDREN && i >= 0 && i < LINES &&
            line_text(want, c, i) > 0 && strcmp(want, buf) == 0) {
            ++seen[c][i];
            ++whole;
        } else {
            ++torn;
        }
    }
    fclose(in);
    DeleteFileW(kPath);
    int missing = 0;
    for (int c = 0; c < CHILDREN; ++c)
        for (int i = 0; i < LINES; ++i) missing += seen[c][i] == 0;
    printf("appended %lld bytes, file holds %lld: %d whole lines, %d torn, %d missing of %d\n", expected, size, whole,
           torn, missing, CHILDREN * LINES);
    return size == expected && torn == 0 && missing == 0 ? 0 : 1;
}
