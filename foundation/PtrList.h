// PtrList: the engine's growable array of untyped pointers. It owns nothing: holders delete
// their elements themselves before destroying the list.
#pragma once

class PtrList {
 public:
  PtrList();
  // A list that grows by a fixed step (0 or less: doubling).
  explicit PtrList(int increment);
  ~PtrList();
  PtrList(const PtrList&) = delete;
  PtrList& operator=(const PtrList&) = delete;

  int length() const { return length_; }
  int capacity() const { return size_; }
  // No bounds check: callers index within 0 .. length - 1.
  void* get(int index) const { return data_[index]; }
  template <typename T>
  T* getAs(int index) const {
    return static_cast<T*>(data_[index]);
  }
  void set(int index, void* p) { data_[index] = p; }

  void push(void* p);
  void insertAt(int index, void* p);
  void* removeAt(int index);
  void setIncrement(int increment) { increment_ = increment; }

 private:
  void grow();
  void shrink();

  void** data_;
  int size_;
  int length_;
  int increment_;
};
