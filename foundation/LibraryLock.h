// LibraryLock: the library's one recursive lock, over a critical section of the platform.
// The host interface initialises it when the library is attached and deletes it when the
// library is detached; it is held while a document entry is freed and while an editor
// rewrites or reopens a document, so that layers below the host interface can take it too.
// Entering it before it is initialised (or after it is deleted) does nothing.
#pragma once

class LibraryLock {
 public:
  static void initialize();
  static void destroy();
  static void enter();
  static void leave();

  // Holds the lock for the lifetime of the guard.
  class Guard {
   public:
    Guard() { enter(); }
    ~Guard() { leave(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };

  LibraryLock() = delete;
};
