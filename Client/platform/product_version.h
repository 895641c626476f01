#pragma once

// The one version of the product: the client, its helper programs and its extensions show and
// send this one, so their logs and dump names never disagree.
#define KESTRO_PRODUCT_VERSION "2.1.11.0"
