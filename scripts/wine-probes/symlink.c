// Probe: does CreateSymbolicLinkW make a folder symbolic link?
// Windows: the call succeeds and the link has FILE_ATTRIBUTE_REPARSE_POINT.
// Wine 8: the call reports success, but there is no link at all (its
// attributes are INVALID_FILE_ATTRIBUTES). Exits 0 only when the link is
// there.
#include <windows.h>
#include <stdio.h>
int wmain(void) {
    CreateDirectoryW(L"C:\\probe-target", NULL);
    RemoveDirectoryW(L"C:\\probe-link");
    BOOL ok = CreateSymbolicLinkW(L"C:\\probe-link", L"C:\\probe-target",
                                  SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    printf("CreateSymbolicLinkW: %s (error %lu)\n", ok ? "made" : "failed", ok ? 0 : GetLastError());
    DWORD attrs = GetFileAttributesW(L"C:\\probe-link");
    printf("attributes %lx reparse=%d\n", attrs, attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    return ok && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) ? 0 : 1;
}
