#pragma once

#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>
#include <filesystem>

namespace pellora::test_support {

// Writes a PDF of `pages` A6 pages at 72 dots per inch that differ from each other: page n has a
// black block 29·n points wide at its top left and the text "{caption} n" lower down.
inline void writeSamplePdf(const std::filesystem::path& path, int pages, const QString& caption) {
  std::filesystem::create_directories(path.parent_path());
  QPdfWriter writer(QString::fromStdString(path.string()));
  writer.setPageSize(QPageSize(QPageSize::A6));
  writer.setResolution(72);
  QPainter painter(&writer);
  for (int n = 1; n <= pages; ++n) {
    if (n > 1) writer.newPage();
    painter.fillRect(0, 0, 29 * n, 40, Qt::black);
    painter.drawText(20, 200, QStringLiteral("%1 %2").arg(caption).arg(n));
  }
}

}  // namespace pellora::test_support
