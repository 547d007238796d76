#pragma once

namespace pellora::printer {

// "delete -d NAME": deletes the printer NAME from the running server, by the id the system's list
// of configured printers gives it. PAPPL 1.3's own sub-command reads the id from the printer's
// "printer-id" attribute, which PAPPL leaves at 0 for a printer added since the server started,
// and so fails ("Unable to get information for printer: successful-ok"). Answers the exit status.
int deletePrinter(const char* baseName, const char* printerName);

}  // namespace pellora::printer
