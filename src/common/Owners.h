// One small owner per kind of resource, so that every path releases what it
// acquired.
#pragma once

#include <utility>

#include "../platform/win32.h"

// An open registry key; a predefined root that it is handed is never closed.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key(key) {}
  RegKey(RegKey&& other) noexcept : key(std::exchange(other.key, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      Reset();
      key = std::exchange(other.key, nullptr);
    }
    return *this;
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { Reset(); }

  // Opens subKey below root; false (and nothing owned) on failure.
  bool Open(HKEY root, LPCWSTR subKey, REGSAM access) {
    Reset();
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, access, &opened) != ERROR_SUCCESS) return false;
    key = opened;
    return true;
  }
  HKEY Get() const { return key; }
  explicit operator bool() const { return key != nullptr; }
  void Reset() {
    if (key != nullptr && !IsPredefined(key)) RegCloseKey(key);
    key = nullptr;
  }

 private:
  // Opening an empty path may hand back the predefined root itself; closing
  // that would close the process-wide root under every other thread.
  static bool IsPredefined(HKEY handle) {
    const auto root = reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER) & ~ULONG_PTR{0xFF};
    return (reinterpret_cast<ULONG_PTR>(handle) & ~ULONG_PTR{0xFF}) == root;
  }

  HKEY key = nullptr;
};

// A kernel handle (process, event).
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle(handle) {}
  Handle(Handle&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle = std::exchange(other.handle, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE Get() const { return handle; }
  explicit operator bool() const { return handle != nullptr; }
  void Reset() {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
  }

 private:
  HANDLE handle = nullptr;
};

// A COM interface pointer, released once.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr = std::exchange(other.ptr, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  T* Get() const { return ptr; }
  T* operator->() const { return ptr; }
  explicit operator bool() const { return ptr != nullptr; }
  // For out-parameters: releases what is held first.
  T** Put() {
    Reset();
    return &ptr;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (ptr != nullptr) ptr->Release();
    ptr = nullptr;
  }

 private:
  T* ptr = nullptr;
};

// COM on the calling thread, uninitialised again only when this call
// initialised it (S_OK or S_FALSE).
class ComScope {
 public:
  ComScope() : result(CoInitialize(nullptr)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
  HRESULT Result() const { return result; }

 private:
  HRESULT result;
};

// Text the shell allocated with CoTaskMemAlloc (a display name).
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(text); }

  LPWSTR Get() const { return text; }
  // For out-parameters: frees what is held first.
  LPWSTR* Put() {
    CoTaskMemFree(text);
    text = nullptr;
    return &text;
  }

 private:
  LPWSTR text = nullptr;
};
