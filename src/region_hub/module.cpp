// halvoracore.region_hub: `Region`, one logged-in region, and `regions`,
// the notebook user's entry to regions.
#include "region_hub/region.hpp"

PYBIND11_MODULE(region_hub, m) {
    namespace rh = hlv::region_hub;
    // The worker views the region builds; worker_pool names region_hub in hints only.
    pybind11::module_::import("halvoracore.worker_pool");
    hlv::ClassBuilder region(m, "Region");
    region.attr("logger", hlv::get_logger("SDK"));
    rh::add_identity(region);
    rh::add_lists(region);
    rh::add_workers(region);
    rh::add_lookup(region);
    rh::add_deploy(region);
    rh::add_tokens(region);
    rh::add_logout(region);
    region.build();
    rh::bind_regions(m);
}
