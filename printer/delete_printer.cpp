/*
 * Deletes a printer from a running PAPPL server by talking IPP to it over its local socket. One
 * connection carries two requests in turn: the first fetches the system's printer list and turns
 * the name into an id, the second deletes by that id. An id of 0 stands for not found. Each
 * failure prints one line to standard error and gives exit status 1.
 */
#include "printer/delete_printer.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pellora::printer {

namespace {

// The server's local socket, where PAPPL 1.3's main loop puts it: in the temporary folder with
// the user's id for a user's server, in /run for root's.
std::string serverSocket(const char* baseName, uid_t uid) {
  if (uid == 0) return std::string("/run/") + baseName + ".sock";
  const char* temporary = std::getenv("TMPDIR");
  // An unset TMPDIR, or one this user cannot write to, falls back to /tmp: base name "labels" with
  // user id 1000 gives "/tmp/labels1000.sock".
  if (temporary == nullptr || access(temporary, W_OK) != 0) temporary = "/tmp";
  return std::string(temporary) + "/" + baseName + std::to_string(uid) + ".sock";
}

http_t* connectServer(const char* baseName) {
  http_t* http = httpConnect2(serverSocket(baseName, getuid()).c_str(), 0, nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  // A user whose own server does not answer tries root's under /run. The result may still be null;
  // a connection that is returned is the caller's to close.
  if (http == nullptr && getuid() != 0) {
    http = httpConnect2(serverSocket(baseName, 0).c_str(), 0, nullptr, AF_UNSPEC,
                        HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  }
  return http;
}

// The id of the printer named `name` among the system's configured printers; 0 when none.
int printerId(http_t* http, const char* name) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
               "ipp://localhost/ipp/system");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "system-configured-printers");
  // cupsDoRequest frees the request itself. Without an answer the response is null, which the ipp
  // calls below accept: the count is 0 and the id stays 0.
  ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
  int id = 0;
  ipp_attribute_t* printers =
      ippFindAttribute(response, "system-configured-printers", IPP_TAG_ZERO);
  for (int i = 0; id == 0 && i < ippGetCount(printers); ++i) {
    ipp_t* printer = ippGetCollection(printers, i);
    const char* printerName =
        ippGetString(ippFindAttribute(printer, "printer-name", IPP_TAG_ZERO), 0, nullptr);
    // The name points into the response, so it is compared before ippDelete.
    if (printerName != nullptr && std::strcmp(printerName, name) == 0) {
      id = ippGetInteger(ippFindAttribute(printer, "printer-id", IPP_TAG_ZERO), 0);
    }
  }
  ippDelete(response);
  return id;
}

}  // namespace

int deletePrinter(const char* baseName, const char* printerName) {
  http_t* http = connectServer(baseName);
  if (http == nullptr) {
    std::fprintf(stderr, "%s: The server is not running.\n", baseName);
    return 1;
  }
  const int id = printerId(http, printerName);
  if (id == 0) {
    std::fprintf(stderr, "%s: No printer named \"%s\".\n", baseName, printerName);
    httpClose(http);
    return 1;
  }
  ipp_t* request = ippNewRequest(IPP_OP_DELETE_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
               "ipp://localhost/ipp/system");
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippDelete(cupsDoRequest(http, request, "/ipp/system"));
  httpClose(http);
  // The library keeps the status of the last request, so it can still be read after the response
  // and the connection are gone.
  if (cupsLastError() != IPP_STATUS_OK) {
    std::fprintf(stderr, "%s: Unable to delete printer: %s\n", baseName, cupsLastErrorString());
    return 1;
  }
  return 0;
}

}  // namespace pellora::printer
