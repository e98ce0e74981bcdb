/*
 * Builds target paths by cutting text out of a source path and joining the rest to a folder, and
 * holds guards that raise ValueError for a target or key that breaks a rule. The cutting helpers
 * work on plain text, not on path components, and leave a path that lacks the cut unchanged.
 * TargetClaims alone remembers anything between calls.
 */
#include "transfer_handlers/paths.hpp"

#include "common/errors.hpp"
#include "common/pyutil.hpp"

namespace hlv::transfer_handlers {

std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
    // An empty search text would match at every position without moving forward, and the loop
    // would never end.
    if (from.empty()) return s;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
        out.append(s, pos, hit - pos).append(to);
    return out.append(s, pos, std::string::npos);
}

std::string cut_first(std::string s, py::handle cut) {
    if (cut.is_none() || !truthy(cut)) return s;
    const std::string text = text_of(cut);
    const size_t hit = s.find(text);
    if (hit != std::string::npos) s.erase(hit, text.size());
    return s;
}

// Cutting /data from /data/x/data/y gives /x/y here, while cut_first leaves /x/data/y.
std::string cut_every(const std::string& s, py::handle cut) { return replace_all(s, text_of(cut), ""); }

std::string posix_join(const std::string& dir, const std::string& rest) {
    if (!rest.empty() && rest[0] == '/') return rest;
    // An empty folder adds no slash, so "" and b give b, while both a and a/ joined with b give
    // a/b.
    if (dir.empty() || dir.back() == '/') return dir + rest;
    return dir + "/" + rest;
}

py::object local_join(py::handle dir, const std::string& rest) { return import_attr("os.path", "join")(dir, py::str(rest)); }

py::object path_for_local(py::handle node_path, py::handle client_path, py::handle cut) {
    std::string rest = cut_first(text_of(node_path), cut);
    // Left in place, the slash would make the rest absolute and os.path.join would drop the client
    // folder. Cutting /w/in from /w/in/a.txt leaves /a.txt, which lands at /dl/a.txt for the
    // client folder /dl.
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    if (truthy(global("OSHelper").attr("is_windows")())) rest = replace_all(rest, "/", "\\");
    return local_join(client_path, rest);
}

namespace {

// Dropping empty parts means that the root folder / has no components at all, so every path below
// it counts as inside.
py::list components(py::handle normal) {
    py::list parts;
    for (py::handle part : normal.attr("split")(import_attr("os", "sep")))
        if (truthy(part)) parts.append(part);
    return parts;
}

}  // namespace

// Comparing components keeps /outer/f out of /out, although the text begins the same. A path such
// as /out/../etc/x is normalised to /etc/x first and then fails on its first component.
py::object require_inside(py::handle local, py::handle folder, py::handle remote, bool or_at) {
    py::object abspath = import_attr("os.path", "abspath");
    py::object normal = abspath(local);
    py::list target = components(normal), root = components(abspath(folder));
    // The length test also protects the loop below, which reads as many target components as the
    // folder has.
    bool inside = py::len(target) > py::len(root) || (or_at && py::len(target) == py::len(root));
    for (size_t i = 0; inside && i < py::len(root); ++i) inside = py::object(target[i]).equal(root[i]);
    if (!inside)
        throw py::value_error(text_of(remote) + " would be stored outside the target folder " + text_of(folder));
    return normal;
}

// An empty prefix admits every key, and an empty list of prefixes refuses every key.
void require_requested(py::handle key, py::handle prefixes) {
    const std::string name = text_of(key);
    for (py::handle prefix : prefixes) {
        const std::string start = text_of(prefix);
        if (name.compare(0, start.size(), start) == 0) return;
    }
    throw py::value_error("Refused the listing of " + name + ": it is not below a requested prefix");
}

// emplace leaves an existing entry alone, so the error names the source that came first. The same
// source claiming its target twice is accepted.
void TargetClaims::claim(const std::string& target, const std::string& source) {
    auto [it, fresh] = by_target_.emplace(target, source);
    if (fresh || it->second == source) return;
    throw py::value_error("'" + it->second + "' and '" + source + "' would both be stored as '" + target + "'");
}

py::list local_targets(py::handle self) {
    py::object folder = self.attr("target_dir_path"), cut = self.attr("source_path_to_cut");
    py::list targets;
    for (py::handle source : self.attr("source_path_list")) {
        // Checked inside the loop, so a cut of None is a problem only when there are sources to
        // convert.
        hlv::check(!cut.is_none(), "");
        targets.append(local_join(folder, cut_every(text_of(source), cut)));
    }
    return targets;
}

}  // namespace hlv::transfer_handlers
