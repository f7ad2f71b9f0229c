#pragma once

// A Python callable kept by C++ and called from any thread: the call and the callable's last
// reference both take the GIL, since the library and the simulator run them with the GIL
// released (or on threads of their own).

#include <memory>
#include <utility>

#include <pybind11/pybind11.h>

namespace kalo::python {

namespace py = pybind11;

class PythonCallback {
  public:
    explicit PythonCallback(py::object callable)
        : callable_(new py::object(std::move(callable)), [](py::object* object) {
              // A per-thread observer may end after the interpreter (at the process's exit):
              // then there is nothing left to release.
              if (!Py_IsInitialized()) return;
              py::gil_scoped_acquire gil;
              delete object;
          }) {}

    /// Calls it with the GIL taken, the arguments made by `makeArguments` under the GIL. What
    /// it raises is reported as unraisable and dropped: the caller is C++ that cannot take it.
    template <class MakeArguments>
    void operator()(const char* where, MakeArguments&& makeArguments) const {
        py::gil_scoped_acquire gil;
        try {
            (*callable_)(makeArguments());
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(where);
        }
    }

    /// Calls it with `arguments...` (made under the GIL) and converts what it returns; when it
    /// raises, or returns what does not convert, reports that and returns `fallback`.
    template <class Result, class... Arguments>
    Result call(const char* where, Result fallback, const Arguments&... arguments) const {
        py::gil_scoped_acquire gil;
        try {
            return (*callable_)(arguments...).template cast<Result>();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(where);
        } catch (const py::cast_error& e) {
            PyErr_SetString(PyExc_TypeError, e.what());
            PyErr_WriteUnraisable(py::str(where).ptr());
        }
        return fallback;
    }

  private:
    std::shared_ptr<py::object> callable_;
};

}  // namespace kalo::python
