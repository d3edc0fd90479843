/*
 * Reports the runtime's last error message, or a fixed text when the runtime returns none.
 */
#include "runtime/runtime_error.h"

#include "diagnostics/diagnostics.h"
#include "runtime/zek_proxy.h"

void reportLastRuntimeError() {
  const char* text = zekGetLastErrorMessage_proxy();
  reportError(text ? text : kNoRuntimeErrorText);
}
