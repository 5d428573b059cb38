// The framework's own operations, one table from "module:operation" to its
// handler: the window, web-view, event, application and resource modules.
// A handler reads its arguments through the framework's argument readers
// and drives the toolkit through the backend seam, so one entry here is the
// whole of an operation on every backend.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fw/invoke.h"

namespace fw {

class PageProtocol;

// The version the framework reports to the page (app:framework_version).
inline constexpr const char* kFrameworkVersion = "1.0.0";

struct OperationCall {
  PageProtocol& protocol;
  Invoke& invoke;
  // The window the operation acts on, for operations that take one.
  const std::string& label;
};

struct Operation {
  const char* name;  // "module:operation"
  // Acts on a window: the label argument (or else the calling window) must
  // name an open window before the handler runs.
  bool on_window;
  void (*handler)(OperationCall& call);
};

// Every operation, in module order.
const std::vector<Operation>& operation_table();

// Registers the table's modules with the protocol's application: an
// operation of a module that the table does not hold is rejected as not
// supported by this platform.
void register_operations(PageProtocol& protocol);

}  // namespace fw
