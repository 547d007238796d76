/*
 * Builds a small encrypted PDF in memory. The passwords give the owner entry, that entry with the
 * permissions and file id gives the file key, and the file key gives the user entry and the key of
 * the page content. The objects are then written in order, with their offsets kept for the
 * cross-reference table. Values used for the key must appear unchanged in the file, because a
 * reader derives the key from them again.
 */
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A one-page PDF that opens only with a password, made the way the standard security handler
// of PDF 1.1 (RC4, 40-bit key, revision 2) makes it, so that no fixture file is needed.
namespace pellora::test_support {

namespace detail {

// Encrypts and decrypts alike, since the key stream is XORed onto the data. The key must not be
// empty: its size is a divisor.
inline QByteArray rc4(const QByteArray& key, const QByteArray& data) {
  std::array<std::uint8_t, 256> s{};
  for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::size_t j = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    // The cast keeps key bytes above 127 from turning negative where char is signed.
    j = (j + s[i] + static_cast<std::uint8_t>(key[static_cast<qsizetype>(i) % key.size()])) % 256;
    std::swap(s[i], s[j]);
  }
  QByteArray out(data.size(), '\0');
  std::size_t a = 0, b = 0;
  for (qsizetype n = 0; n < data.size(); ++n) {
    a = (a + 1) % 256;
    b = (b + s[a]) % 256;
    std::swap(s[a], s[b]);
    out[n] = static_cast<char>(static_cast<std::uint8_t>(data[n]) ^ s[(s[a] + s[b]) % 256]);
  }
  return out;
}

inline QByteArray md5(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

inline QByteArray padded(const QByteArray& password) {
  static const unsigned char kPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41,
                                             0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
                                             0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80,
                                             0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
  // Gives exactly 32 bytes: "secret" keeps its 6 and takes 26 of padding, an empty password
  // becomes the padding alone, and a longer one is cut.
  return (password + QByteArray(reinterpret_cast<const char*>(kPadding), 32)).left(32);
}

inline QByteArray hex(const QByteArray& bytes) {
  return "<" + bytes.toHex() + ">";
}

}  // namespace detail

inline std::vector<std::uint8_t> passwordProtectedPdf(const QByteArray& userPassword = "secret") {
  using namespace detail;
  const QByteArray id = md5("pellora test file");
  const QByteArray owner = rc4(md5(padded("owner")).left(5), padded(userPassword));
  const std::int32_t permissions = -4;
  QByteArray p(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // Low byte first, so -4 becomes FC FF FF FF.
    p[i] = static_cast<char>((static_cast<std::uint32_t>(permissions) >> (8 * i)) & 0xFF);
  }
  const QByteArray key = md5(padded(userPassword) + owner + p + id).left(5);
  const QByteArray user = rc4(key, padded(""));
  // The salt is the object number in three bytes and the generation in two, low byte first. Only
  // the lowest is set, which holds for numbers below 256 and generation 0.
  const auto objectKey = [&](int number) {
    QByteArray salt(5, '\0');
    salt[0] = static_cast<char>(number & 0xFF);
    return md5(key + salt).left(10);
  };
  // The 4 must match the content stream's place in the list below.
  const QByteArray content = rc4(objectKey(4), "0 0 0 rg 20 20 100 100 re f");

  // Position gives the object number, starting at 1, and the references inside the texts rely on
  // it.
  const std::vector<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
          "\nendstream",
      "<< /Filter /Standard /V 1 /R 2 /O " + hex(owner) + " /U " + hex(user) + " /P " +
          QByteArray::number(permissions) + " >>",
  };
  QByteArray pdf = "%PDF-1.4\n";
  std::vector<qsizetype> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  pdf += "xref\n0 " + QByteArray::number(static_cast<int>(objects.size() + 1)) +
         "\n0000000000 65535 f \n";
  for (const qsizetype offset : offsets) {
    // Each entry must be 20 bytes long: ten digits and the ten characters after them.
    pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(objects.size() + 1)) +
         " /Root 1 0 R /Encrypt 5 0 R /ID [" + hex(id) + " " + hex(id) + "] >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return {pdf.begin(), pdf.end()};
}

}  // namespace pellora::test_support
