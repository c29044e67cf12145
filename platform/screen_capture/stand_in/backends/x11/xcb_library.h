// The XCB libraries, loaded at run time so that the stand-in still loads (and
// falls back to the synthetic screen) on a machine without them. The headers
// give the types; every function is reached through this table.
#pragma once

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <string>

namespace VANTRELL_SCREEN_CAPTURE {

#define VT_XCB_CORE_FUNCTIONS(X)        \
  X(xcb_connect)                        \
  X(xcb_connect_to_fd)                  \
  X(xcb_parse_display)                  \
  X(xcb_prefetch_extension_data)        \
  X(xcb_disconnect)                     \
  X(xcb_connection_has_error)           \
  X(xcb_get_setup)                      \
  X(xcb_setup_roots_iterator)           \
  X(xcb_setup_pixmap_formats)           \
  X(xcb_setup_pixmap_formats_length)    \
  X(xcb_screen_allowed_depths_iterator) \
  X(xcb_depth_next)                     \
  X(xcb_screen_next)                    \
  X(xcb_depth_visuals)                  \
  X(xcb_depth_visuals_length)           \
  X(xcb_flush)                          \
  X(xcb_generate_id)                    \
  X(xcb_request_check)                  \
  X(xcb_get_extension_data)             \
  X(xcb_intern_atom)                    \
  X(xcb_intern_atom_reply)              \
  X(xcb_get_atom_name)                  \
  X(xcb_get_atom_name_reply)            \
  X(xcb_get_atom_name_name)             \
  X(xcb_get_atom_name_name_length)      \
  X(xcb_get_property)                   \
  X(xcb_get_property_reply)             \
  X(xcb_get_property_value)             \
  X(xcb_get_property_value_length)      \
  X(xcb_query_tree)                     \
  X(xcb_query_tree_reply)               \
  X(xcb_query_tree_children)            \
  X(xcb_query_tree_children_length)     \
  X(xcb_get_window_attributes)          \
  X(xcb_get_window_attributes_reply)    \
  X(xcb_get_geometry)                   \
  X(xcb_get_geometry_reply)             \
  X(xcb_translate_coordinates)          \
  X(xcb_translate_coordinates_reply)    \
  X(xcb_get_image)                      \
  X(xcb_get_image_reply)                \
  X(xcb_get_image_data)                 \
  X(xcb_get_image_data_length)          \
  X(xcb_free_pixmap)                    \
  X(xcb_poll_for_event)                 \
  X(xcb_poll_for_reply)                 \
  X(xcb_discard_reply)                  \
  X(xcb_get_file_descriptor)            \
  X(xcb_query_pointer)                  \
  X(xcb_query_pointer_reply)            \
  X(xcb_get_input_focus)

#define VT_XCB_SHM_FUNCTIONS(X)  \
  X(xcb_shm_query_version)       \
  X(xcb_shm_query_version_reply) \
  X(xcb_shm_attach_checked)      \
  X(xcb_shm_detach)              \
  X(xcb_shm_get_image)           \
  X(xcb_shm_get_image_reply)

#define VT_XCB_RANDR_FUNCTIONS(X)             \
  X(xcb_randr_query_version)                  \
  X(xcb_randr_query_version_reply)            \
  X(xcb_randr_get_monitors)                   \
  X(xcb_randr_get_monitors_reply)             \
  X(xcb_randr_get_monitors_monitors_iterator) \
  X(xcb_randr_monitor_info_next)

#define VT_XCB_COMPOSITE_FUNCTIONS(X)      \
  X(xcb_composite_query_version)           \
  X(xcb_composite_query_version_reply)     \
  X(xcb_composite_redirect_window_checked) \
  X(xcb_composite_unredirect_window)       \
  X(xcb_composite_name_window_pixmap_checked)

#define VT_XCB_XFIXES_FUNCTIONS(X)            \
  X(xcb_xfixes_query_version)                 \
  X(xcb_xfixes_query_version_reply)           \
  X(xcb_xfixes_get_cursor_image)              \
  X(xcb_xfixes_get_cursor_image_reply)        \
  X(xcb_xfixes_get_cursor_image_cursor_image) \
  X(xcb_xfixes_select_cursor_input)           \
  X(xcb_xfixes_create_region)                 \
  X(xcb_xfixes_destroy_region)                \
  X(xcb_xfixes_fetch_region)                  \
  X(xcb_xfixes_fetch_region_reply)            \
  X(xcb_xfixes_fetch_region_rectangles)       \
  X(xcb_xfixes_fetch_region_rectangles_length)

#define VT_XCB_DAMAGE_FUNCTIONS(X)  \
  X(xcb_damage_query_version)       \
  X(xcb_damage_query_version_reply) \
  X(xcb_damage_create)              \
  X(xcb_damage_destroy)             \
  X(xcb_damage_subtract)

// One loaded set of XCB libraries. The extensions' tables are null when their
// library is missing; the core is always there once Load succeeded.
class XcbLibrary {
 public:
#define VT_XCB_MEMBER(name) decltype(&::name) name = nullptr;
  VT_XCB_CORE_FUNCTIONS(VT_XCB_MEMBER)
  VT_XCB_SHM_FUNCTIONS(VT_XCB_MEMBER)
  VT_XCB_RANDR_FUNCTIONS(VT_XCB_MEMBER)
  VT_XCB_COMPOSITE_FUNCTIONS(VT_XCB_MEMBER)
  VT_XCB_XFIXES_FUNCTIONS(VT_XCB_MEMBER)
  VT_XCB_DAMAGE_FUNCTIONS(VT_XCB_MEMBER)
#undef VT_XCB_MEMBER
  xcb_extension_t* shmId = nullptr;
  xcb_extension_t* randrId = nullptr;
  xcb_extension_t* compositeId = nullptr;
  xcb_extension_t* xfixesId = nullptr;
  xcb_extension_t* damageId = nullptr;

  bool hasShm = false;
  bool hasRandr = false;
  bool hasComposite = false;
  bool hasXfixes = false;
  bool hasDamage = false;

  // Loads libxcb and whatever extension libraries are there; false with the
  // reason when libxcb itself is missing. The libraries stay loaded for the
  // process's life (an XCB connection may outlive any one backend).
  bool Load(std::string& reason);
  // Extension libraries that were not found, for the log; "" when all were.
  std::string missing;
};

}  // namespace VANTRELL_SCREEN_CAPTURE
