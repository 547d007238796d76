#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <vector>

#include "app/core/label_size.h"
#include "app/core/print_settings.h"
#include "app/core/printer_profile.h"

namespace pellora::printer {

// The document format of the drivers' own jobs. No client sends it: every document reaches the
// printers through the filters of pellora-printer, and a job in this format is refused.
inline constexpr const char* kLabelFormat = "application/vnd.pellora-label";

// The printers' resolution: 8 dots per millimetre (203.2 dpi, reported as 203).
inline constexpr int kDotsPerInch = 203;

// Darkness levels and print speeds of the models, as the job attributes carry them.
inline constexpr int kDarknessLevels = 15;
inline constexpr int kSpeedLevels = 6;
// One speed level is one inch per second; print-speed counts hundredths of millimetres.
inline constexpr int kSpeedStep = 2540;

// The grey level at or below which a raster pixel prints, as the window's conversion without dot
// patterns decides.
inline constexpr unsigned char kGreyThreshold = 155;

// One driver per printer model, named by the model's id ("phomemo-pm241bt").
struct DriverName {
  std::string name;
  std::string description;
};
std::vector<DriverName> driverNames();

// The model a driver name stands for, or none.
std::optional<PrinterProfile> profileForDriver(const std::string& name);

// The media keyword of a label size ("oe_4x6-label_4x6in", "om_50x30mm_50x30mm").
std::string mediaName(LabelSize size);
// The label size of media `width` × `length` (hundredths of millimetres), or none.
std::optional<LabelSize> sizeForMedia(int width, int length);

// Fills in the driver data of `profile`: its label sizes as media, its resolution, black and
// white, darkness, speed and the photo choice.
void describeDriver(PrinterProfile profile, pappl_pr_driver_data_t& data);

// The print settings of a job: the model's, with the job's label size, darkness, speed and
// photo choice; everything else as the window's defaults.
PrintSettings settingsForJob(PrinterProfile profile, const pappl_pr_options_t& options);

}  // namespace pellora::printer
