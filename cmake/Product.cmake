# The product the installer carries, from the description beside its payload folder (product.txt):
# "key = value" lines, "#" comments. The program reads it through the generated
# ProductDescription.h, so that another product needs no change to the code.
#
# In:  VK_PRODUCT_FILE
# Out: VK_PRODUCT_NAME, VK_PRODUCT_VERSION, VK_PRODUCT_PAGE, VK_PRODUCT_MANUAL and the header

if (NOT EXISTS "${VK_PRODUCT_FILE}")
    message (FATAL_ERROR "No product description at '${VK_PRODUCT_FILE}': the folder holding the "
                         "payload folder needs a product.txt, like sample/product.txt.")
endif()

set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VK_PRODUCT_FILE}")

set (vk_product_keys name version page manual)
file (STRINGS "${VK_PRODUCT_FILE}" vk_product_lines ENCODING UTF-8)

foreach (line IN LISTS vk_product_lines)
    if (line MATCHES "^[ \t]*(#|$)")
        continue()
    endif()

    if (NOT line MATCHES "^[ \t]*([a-z]+)[ \t]*=[ \t]*(.*[^ \t])[ \t]*$" OR NOT CMAKE_MATCH_1 IN_LIST vk_product_keys)
        message (FATAL_ERROR "${VK_PRODUCT_FILE}: not a line of a product description: '${line}'")
    endif()

    string (TOUPPER "${CMAKE_MATCH_1}" key)
    set (VK_PRODUCT_${key} "${CMAKE_MATCH_2}")
endforeach()

foreach (key IN LISTS vk_product_keys)
    string (TOUPPER "${key}" key)

    if ("${VK_PRODUCT_${key}}" STREQUAL "")
        message (FATAL_ERROR "${VK_PRODUCT_FILE} gives no ${key}")
    endif()

    # As C++ string literals.
    string (REPLACE "\\" "\\\\" literal "${VK_PRODUCT_${key}}")
    string (REPLACE "\"" "\\\"" literal "${literal}")
    set (VK_PRODUCT_${key}_LITERAL "\"${literal}\"")
endforeach()

file (CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/embedded/ProductDescription.h" CONTENT [=[
#pragma once

// Generated from the product's description (product.txt beside the payload) when the project is
// configured.
namespace ProductDescription
{
    inline constexpr const char* name = @VK_PRODUCT_NAME_LITERAL@;
    inline constexpr const char* version = @VK_PRODUCT_VERSION_LITERAL@;
    inline constexpr const char* page = @VK_PRODUCT_PAGE_LITERAL@;
    inline constexpr const char* manual = @VK_PRODUCT_MANUAL_LITERAL@;
}
]=] @ONLY)
