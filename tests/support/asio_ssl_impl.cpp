// Asio's TLS layer, compiled once for the tests' HTTPS stand-ins.
#include <boost/asio/ssl/impl/src.hpp>
