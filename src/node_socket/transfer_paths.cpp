// The two path rules between this machine and a worker: local paths map
// under a worker directory, worker paths back under a local directory.
#include "common/relative_path.hpp"
#include "node_socket/client.hpp"
#include "node_socket/support.hpp"
#include "node_socket/transfer_common.hpp"

namespace hlv::node_socket {

namespace {

// One left-to-right pass over non-overlapping occurrences, like str.replace.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    // Replaced text is not searched again: turning "//" into "/" in "///" gives "//", not "/".
    std::string out;
    size_t pos = 0;
    // `from` must not be empty: it would be found at `pos` each time and the loop would never
    // advance.
    for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size())
        out.append(s, pos, hit - pos).append(to);
    s = out.append(s, pos, std::string::npos);
}

// Removes the first occurrence wherever it stands, not just at the start: cutting "data" from
// "/my/data/x" leaves "/my//x". A cut of None or "" changes nothing.
void cut_once(std::string& s, py::handle cut) {
    if (!truthy(cut)) return;
    std::string text = text_of(cut);
    size_t hit = s.find(text);
    if (hit != std::string::npos) s.erase(hit, text.size());
}

// Doubled slashes are collapsed last because the earlier steps create them: C:\x becomes C:/x,
// then C//x, then C/x.
void to_worker_separators(std::string& s) {
    replace_all(s, "\\", "/");
    replace_all(s, ":", "/");
    replace_all(s, "//", "/");
}

// The client path as it goes below the worker directory: cut, in the
// worker's separators, absolute.
std::string client_part(py::handle client_path, py::handle cut) {
    std::string client = text_of(client_path);
    // The cut comes before the separators change, so it must be spelled as in the client path:
    // C:\data\a.txt cut by C:\data leaves \a.txt, which then becomes /a.txt.
    cut_once(client, cut);
    to_worker_separators(client);
    // The leading slash keeps the directory and the name apart when they are joined: "/srv" and
    // "a.txt" give "/srv/a.txt". An emptied path becomes "/".
    if (client.empty() || client[0] != '/') client.insert(0, "/");
    return client;
}

}  // namespace

void require_below(py::handle node_dir, py::handle client_path, py::handle cut) {
    // climbs_out sees the part below node_dir with its separators already unified, so ..\x is
    // judged as /../x.
    if (climbs_out(client_part(client_path, cut)))
        throw py::value_error(text_of(client_path) + " would be stored outside " + text_of(node_dir) + " on the worker");
}

void bind_transfer_paths(ClassBuilder& c) {
    c.static_method(Fn("_generate_path_for_node")
                        .arg("node_path", "str")
                        .arg("client_path", "str")
                        .arg("client_path_to_cut", py::none(), "Optional[str]")
                        .returns("str"),
                    [](Args& a) -> py::object {
                        std::string path = text_of(a[0]) + client_part(a[1], a[2]);
                        // The joint may double a slash, as "/srv/" with "/a" does; this pass
                        // collapses it and converts node_path as well.
                        to_worker_separators(path);
                        return py::str(path);
                    });
    c.static_method(Fn("_generate_path_for_local")
                        .arg("node_path", "str")
                        .arg("client_path", "str")
                        .arg("node_path_to_cut", py::none(), "Optional[str]")
                        .returns("str"),
                    [](Args& a) -> py::object {
                        std::string node = text_of(a[0]);
                        cut_once(node, a[2]);
                        // os.path.join drops the directory before an absolute second part; without
                        // the slash, "/out/a" under "/tmp" gives "/tmp/out/a".
                        if (!node.empty() && node[0] == '/') node.erase(0, 1);
                        if (truthy(import_attr("halvoracore.util", "OSHelper").attr("is_windows")()))
                            replace_all(node, "/", "\\");
                        return import_attr("os.path", "join")(a[1], py::str(node));
                    });
}

}  // namespace hlv::node_socket
