// The workbook package: a zip archive of deflated parts.  The two large data
// sheets are deflated on threads of their own.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "sheetmgr/xlsx.hpp"

namespace hlv::sheetmgr::xlsx {

namespace {

// Fast deflate: the sheets are large and repetitive, so level 1 already
// shrinks them well.
constexpr int kLevel = 1;

// One part ready for the archive. The checksum and the size are those of the data before
// deflating, as the zip headers ask for.
struct Packed {
    std::string name;
    std::string data;  // deflated
    uint32_t crc = 0;
    uint64_t size = 0;
};

// Deflates the pieces as one continuous stream, as if they had been joined, which spares a copy of
// a large sheet. The views must stay valid until it returns.
Packed pack(const std::string& name, std::initializer_list<std::string_view> pieces) {
    Packed p;
    p.name = name;
    z_stream z{};
    // Negative window bits give a raw deflate stream; a zip entry must not carry the zlib header
    // and trailer.
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    uint64_t total = 0;
    for (auto piece : pieces) total += piece.size();
    // Sized once from the bound for the whole input, so the loop below never has to make room for
    // more output.
    p.data.resize(deflateBound(&z, static_cast<uLong>(total)) + 64);
    z.next_out = reinterpret_cast<Bytef*>(p.data.data());
    z.avail_out = static_cast<uInt>(p.data.size());
    std::size_t left = pieces.size();
    for (auto piece : pieces) {
        p.crc = crc32(p.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        // Only the last piece ends the stream: three pieces get Z_NO_FLUSH twice and then
        // Z_FINISH. An empty piece may yield Z_BUF_ERROR, which is harmless and is not treated as
        // a failure.
        int rc = deflate(&z, --left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR || z.avail_in != 0) throw std::runtime_error("deflate");
    }
    p.data.resize(z.total_out);
    p.size = total;
    deflateEnd(&z);
    return p;
}

// Zip fields are little-endian whatever the machine, so the low byte goes first: 0x0102 is written
// as 02 01.
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, static_cast<uint16_t>(v & 0xffff));
    put16(s, static_cast<uint16_t>(v >> 16));
}

struct DosTime {
    uint16_t time, date;
};

// Packs local time into the two DOS fields. Seconds are stored halved, and years count from 1980
// while tm_year counts from 1900: 5 March 2024 gives 44 << 9 | 3 << 5 | 5 = 22629.
DosTime now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return {static_cast<uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2),
            static_cast<uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}

// Builds both headers of an entry, since the central one repeats the fields of the local one and
// adds its own before, after and at the end. The order and width of the fields are the file
// format: 30 bytes for a local header and 46 for a central one, each followed by the name.
std::string header(uint32_t signature, const Packed& p, DosTime when, bool central, uint32_t offset) {
    std::string h;
    put32(h, signature);
    if (central) put16(h, 20);
    put16(h, 20);
    put16(h, 0);
    put16(h, 8);
    put16(h, when.time);
    put16(h, when.date);
    put32(h, p.crc);
    put32(h, static_cast<uint32_t>(p.data.size()));
    put32(h, static_cast<uint32_t>(p.size));
    put16(h, static_cast<uint16_t>(p.name.size()));
    put16(h, 0);
    if (central) {
        put16(h, 0);
        put16(h, 0);
        put16(h, 0);
        put32(h, 0);
        put32(h, offset);
    }
    return h + p.name;
}

// Writes each local header with its data, then the central directory, then the end record that
// tells where the directory lies. One time stamp serves all parts.
void write_all(const std::string& path, const std::vector<Packed>& parts) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("Could not open " + path + " for writing");
    DosTime when = now();
    std::string central;
    uint64_t offset = 0;
    bool ok = true;
    for (const Packed& p : parts) {
        std::string local = header(0x04034b50, p, when, false, 0);
        // Must come before the offset is advanced, as the entry records where its own local header
        // starts. A first part with a 5-byte name and 100 deflated bytes puts the second at 30 + 5
        // + 100 = 135.
        central += header(0x02014b50, p, when, true, static_cast<uint32_t>(offset));
        ok = ok && std::fwrite(local.data(), 1, local.size(), f) == local.size();
        ok = ok && std::fwrite(p.data.data(), 1, p.data.size(), f) == p.data.size();
        offset += local.size() + p.data.size();
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(parts.size()));
    put16(end, static_cast<uint16_t>(parts.size()));
    put32(end, static_cast<uint32_t>(central.size()));
    put32(end, static_cast<uint32_t>(offset));
    put16(end, 0);
    ok = ok && std::fwrite(central.data(), 1, central.size(), f) == central.size();
    ok = ok && std::fwrite(end.data(), 1, end.size(), f) == end.size();
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // too, since buffered bytes may only fail to be written here.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw std::runtime_error("Could not write " + path);
}

}  // namespace

void write_package(const std::string& path, const std::vector<Entry>& frame_entries,
                   const std::vector<std::string>& data_sheets, const std::string& rows) {
    const std::string close_tag = "</sheetData>";
    std::vector<Packed> parts(frame_entries.size());
    std::vector<std::thread> workers;
    // Like parts, sized before any thread starts, so each worker writes to its own slot without a
    // lock and nothing is moved under it.
    std::vector<std::exception_ptr> failures(frame_entries.size());
    for (std::size_t i = 0; i < frame_entries.size(); ++i) {
        const Entry& e = frame_entries[i];
        bool data = false;
        for (const std::string& name : data_sheets) data = data || name == e.name;
        std::size_t at = data ? e.data.find(close_tag) : std::string::npos;
        if (at == std::string::npos) {
            parts[i] = pack(e.name, {e.data});
            continue;
        }
        // i and at change with the loop and are copied; what is captured by reference outlives the
        // join below.
        workers.emplace_back([&, i, at] {
            try {
                std::string_view whole(frame_entries[i].data);
                parts[i] = pack(frame_entries[i].name, {whole.substr(0, at), rows, whole.substr(at)});
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is carried
                // over to the calling thread.
                failures[i] = std::current_exception();
            }
        });
    }
    // All workers are joined before anything is rethrown, since destroying a running thread's
    // handle ends the process. If several failed, the first in entry order is reported.
    for (std::thread& t : workers) t.join();
    for (const auto& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    uint64_t total = 0;
    for (const Packed& p : parts) total += p.data.size() + p.size;
    // Keeps the sizes within their 32-bit fields and the part count within 16 bits. It comes
    // before write_all, whose opening of the path would empty an existing file.
    if (total >= 0xffffffffULL || parts.size() >= 0xffff) throw std::length_error("workbook too large for a zip32 package");
    write_all(path, parts);
}

}  // namespace hlv::sheetmgr::xlsx
