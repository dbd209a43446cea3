/* The GUI tests' hands and eyes inside Wine: finds the setup program's windows and works their
   controls the way a user would, one command per run, each with a time limit.

     gui_driver list                 the wizard's controls: class, id, enabled, visible, checked, size, screen position,
   text gui_driver click ID             presses the visible button ID of the wizard gui_driver type ID TEXT         puts
   TEXT into the edit box ID gui_driver wait ID TEXT         waits until the visible control ID shows a text containing
   TEXT gui_driver box BUTTON           waits for a message box or dialog of the program, prints its texts and presses
   its button BUTTON (6 Yes, 7 No, 1 OK, 2 Cancel; - none), then waits until it has closed gui_driver exit NAME
   waits for the running process with image NAME to end and prints its exit code gui_driver until ID TEXT BUTTON like
   wait, pressing BUTTON in every message box that comes first gui_driver close                chooses Close in the
   window menu of the background window gui_driver gone                 waits until the program has no window left
   gui_driver query PATH sends the single-instance query to "KestrinClass", prints the answer and the path's hash Every
   command waits at most KESTRIN_STEP_MS milliseconds (default 15000) and exits 1 when its condition was not met; output
   goes to stdout. */
#include <windows.h>

#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static DWORD limit_ms(void) {
  char v[32];
  DWORD n = GetEnvironmentVariableA("KESTRIN_STEP_MS", v, sizeof v);
  return (n > 0 && n < sizeof v) ? (DWORD)atoi(v) : 15000;
}

/* The wizard frame: the window that holds the Back button (id 1045) somewhere below it. */
struct Search {
  int id;
  HWND found;
  int visible_only;
};

static BOOL CALLBACK find_child(HWND w, LPARAM p) {
  struct Search* s = (struct Search*)p;
  if (GetDlgCtrlID(w) == s->id && (!s->visible_only || IsWindowVisible(w))) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

static HWND child_with_id(HWND top, int id, int visible_only) {
  struct Search s = {id, NULL, visible_only};
  EnumChildWindows(top, find_child, (LPARAM)&s);
  return s.found;
}

static HWND top_with_class(const char* cls) { return FindWindowA(cls, NULL); }

/* The top-level window that shows the wizard: the background window in windowed mode, the frame (a
   popup owned by it) in full-screen mode. */
static BOOL CALLBACK find_wizard(HWND w, LPARAM p) {
  if (IsWindowVisible(w) && child_with_id(w, 1045, 0)) {
    *(HWND*)p = w;
    return FALSE;
  }
  return TRUE;
}

static HWND wizard(void) {
  HWND found = NULL;
  EnumWindows(find_wizard, (LPARAM)&found);
  return found;
}

/* A message box or another dialog of the program: visible, top level, not the wizard. */
static BOOL CALLBACK find_box(HWND w, LPARAM p) {
  char cls[64];
  if (!IsWindowVisible(w) || child_with_id(w, 1045, 0)) return TRUE;
  GetClassNameA(w, cls, sizeof cls);
  if (strcmp(cls, "#32770") != 0) return TRUE;
  *(HWND*)p = w;
  return FALSE;
}

static HWND box(void) {
  HWND found = NULL;
  EnumWindows(find_box, (LPARAM)&found);
  return found;
}

static void text_of(HWND w, char* out, int capacity) {
  out[0] = 0;
  SendMessageTimeoutA(w, WM_GETTEXT, (WPARAM)capacity, (LPARAM)out, SMTO_ABORTIFHUNG, 2000, NULL);
  out[capacity - 1] = 0;
  for (char* c = out; *c; ++c)
    if (*c == '\r' || *c == '\n') *c = ' ';
}

static BOOL CALLBACK print_control(HWND w, LPARAM p) {
  char cls[64], text[512];
  (void)p;
  GetClassNameA(w, cls, sizeof cls);
  text_of(w, text, sizeof text);
  LRESULT checked = 0;
  if (_stricmp(cls, "Button") == 0)
    SendMessageTimeoutA(w, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 2000, (PDWORD_PTR)&checked);
  RECT r;
  GetWindowRect(w, &r);
  printf("control class=%s id=%d enabled=%d visible=%d checked=%d size=%ldx%ld at=%ld,%ld text=%s\n", cls,
         GetDlgCtrlID(w), IsWindowEnabled(w) ? 1 : 0, IsWindowVisible(w) ? 1 : 0, (int)checked, r.right - r.left,
         r.bottom - r.top, r.left, r.top, text);
  return TRUE;
}

typedef int (*Condition)(const char* a, const char* b);

static int until(Condition c, const char* a, const char* b) {
  DWORD start = GetTickCount(), limit = limit_ms();
  for (;;) {
    if (c(a, b)) return 1;
    if (GetTickCount() - start >= limit) return 0;
    Sleep(30);
  }
}

static int have_wizard(const char* a, const char* b) {
  (void)a;
  (void)b;
  return wizard() != NULL;
}

static int shows_text(const char* id, const char* want) {
  HWND w = wizard();
  HWND c = w ? child_with_id(w, atoi(id), 1) : NULL;
  char text[2048];
  if (!c) return 0;
  text_of(c, text, sizeof text);
  return strstr(text, want) != NULL;
}

static int button_ready(const char* id, const char* b) {
  HWND w = wizard();
  HWND c = w ? child_with_id(w, atoi(id), 1) : NULL;
  (void)b;
  return c && IsWindowEnabled(c);
}

static int have_box(const char* a, const char* b) {
  (void)a;
  (void)b;
  return box() != NULL;
}

static int box_closed(const char* w, const char* b) {
  (void)b;
  return !IsWindow((HWND)w) || !IsWindowVisible((HWND)w);
}

/* Opens the running process whose image is named name into *(HANDLE*)out. */
static int have_process(const char* name, const char* out) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 e;
  int found = 0;
  if (snap == INVALID_HANDLE_VALUE) return 0;
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more && !found; more = Process32Next(snap, &e)) {
    if (_stricmp(e.szExeFile, name) != 0) continue;
    HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, e.th32ProcessID);
    if (p) {
      *(HANDLE*)out = p;
      found = 1;
    }
  }
  CloseHandle(snap);
  return found;
}

static int no_windows(const char* a, const char* b) {
  (void)a;
  (void)b;
  return !top_with_class("KestrinClass") && !wizard() && !box();
}

static unsigned long path_hash(const char* path) {
  unsigned long h = 0;
  for (const unsigned char* p = (const unsigned char*)path; *p; ++p) h = ((h << 1) | (h >> 31)) + *p;
  return h;
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  if (strcmp(cmd, "list") == 0) {
    if (!until(have_wizard, NULL, NULL)) {
      printf("no wizard window\n");
      return 1;
    }
    HWND w = wizard();
    char title[512];
    text_of(w, title, sizeof title);
    printf("window title=%s\n", title);
    EnumChildWindows(w, print_control, 0);
    return 0;
  }
  if (strcmp(cmd, "click") == 0 && argc >= 3) {
    if (!until(button_ready, argv[2], NULL)) {
      printf("no enabled visible control %s\n", argv[2]);
      return 1;
    }
    PostMessageA(child_with_id(wizard(), atoi(argv[2]), 1), BM_CLICK, 0, 0);
    return 0;
  }
  if (strcmp(cmd, "type") == 0 && argc >= 4) {
    if (!until(have_wizard, NULL, NULL)) return 1;
    HWND c = child_with_id(wizard(), atoi(argv[2]), 1);
    if (!c) {
      printf("no control %s\n", argv[2]);
      return 1;
    }
    SendMessageTimeoutA(c, WM_SETTEXT, 0, (LPARAM)argv[3], SMTO_ABORTIFHUNG, 5000, NULL);
    return 0;
  }
  if (strcmp(cmd, "wait") == 0 && argc >= 4) {
    if (until(shows_text, argv[2], argv[3])) return 0;
    printf("control %s never showed '%s'\n", argv[2], argv[3]);
    return 1;
  }
  if (strcmp(cmd, "until") == 0 && argc >= 5) {
    DWORD start = GetTickCount(), limit = limit_ms();
    while (!shows_text(argv[2], argv[3])) {
      HWND b = box();
      if (b) {
        char title[512];
        text_of(b, title, sizeof title);
        printf("box title=%s\n", title);
        EnumChildWindows(b, print_control, 0);
        HWND button = child_with_id(b, atoi(argv[4]), 1);
        if (button) PostMessageA(button, BM_CLICK, 0, 0);
        Sleep(200);
      }
      if (GetTickCount() - start >= limit) {
        printf("control %s never showed '%s'\n", argv[2], argv[3]);
        return 1;
      }
      Sleep(30);
    }
    return 0;
  }
  if (strcmp(cmd, "box") == 0 && argc >= 3) {
    if (!until(have_box, NULL, NULL)) {
      printf("no message box\n");
      return 1;
    }
    HWND b = box();
    char title[512];
    text_of(b, title, sizeof title);
    printf("box title=%s\n", title);
    EnumChildWindows(b, print_control, 0);
    if (strcmp(argv[2], "-") == 0) return 0;
    HWND button = child_with_id(b, atoi(argv[2]), 1);
    if (!button) {
      printf("the box has no button %s\n", argv[2]);
      return 1;
    }
    PostMessageA(button, BM_CLICK, 0, 0);
    /* The next command must not find this box again while it closes. */
    if (!until(box_closed, (const char*)b, NULL)) {
      printf("the box did not close\n");
      return 1;
    }
    return 0;
  }
  if (strcmp(cmd, "exit") == 0 && argc >= 3) {
    /* The process must still run when asked: a relaunched copy has no parent to collect its code. */
    HANDLE p = NULL;
    if (!until(have_process, argv[2], (const char*)&p)) {
      printf("no process %s\n", argv[2]);
      return 1;
    }
    DWORD code = 0;
    if (WaitForSingleObject(p, limit_ms()) != WAIT_OBJECT_0 || !GetExitCodeProcess(p, &code)) {
      printf("process %s did not end\n", argv[2]);
      return 1;
    }
    printf("exit=%ld\n", (long)code);
    return 0;
  }
  if (strcmp(cmd, "focus") == 0) {
    HWND w = wizard();
    GUITHREADINFO info;
    info.cbSize = sizeof info;
    if (!w || !GetGUIThreadInfo(GetWindowThreadProcessId(w, NULL), &info) || !info.hwndFocus) {
      printf("no focus\n");
      return 1;
    }
    printf("focus=%d\n", GetDlgCtrlID(info.hwndFocus));
    return 0;
  }
  if (strcmp(cmd, "close") == 0) {
    HWND bg = top_with_class("KestrinClass");
    if (!bg) {
      printf("no KestrinClass window\n");
      return 1;
    }
    PostMessageA(bg, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (strcmp(cmd, "gone") == 0) {
    if (until(no_windows, NULL, NULL)) return 0;
    printf("the program still has windows\n");
    return 1;
  }
  if (strcmp(cmd, "query") == 0 && argc >= 3) {
    HWND bg = top_with_class("KestrinClass");
    if (!bg) {
      printf("no KestrinClass window\n");
      return 1;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(bg, WM_APP + 1, 1, 2, SMTO_ABORTIFHUNG, 5000, &answer);
    printf("answer=%lu hash=%lu\n", (unsigned long)answer, path_hash(argv[2]));
    return 0;
  }
  printf("unknown command\n");
  return 2;
}
