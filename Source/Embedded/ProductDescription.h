#pragma once

// The product the program carries, from its description (product.txt): defined by the product's
// own unit, which the build generates for each product (cmake/Product.cmake), so that the rest of
// the program is compiled once for every product.
namespace ProductDescription
{
    extern const char* const name;
    extern const char* const version;
    extern const char* const page;
    extern const char* const manual;
}
