# The two flavours of the library, one per Qt major version, install side by side: the
# Qt 5 one under the original names, the Qt 6 one under names of its own, so that no file
# is installed twice and a consumer never loads both Qts.
#
# OSTREL_QT_MINIMUM           the oldest Qt of that major version the library supports
# OSTREL_NAME_SUFFIX          appended to the library, pkg-config and tool names
# OSTREL_PACKAGE_NAME         the CMake package (its imported target is the same in both)
# OSTREL_INSTALL_HEADERDIR    the include folder, holding ostrel/ so that sources
#                             include <ostrel/client.h> with either flavour
# OSTREL_INSTALL_CATALOGUEDIR the locale folder of the catalogues of the (fixed) gettext
#                             domain libostrelclient5
if(OSTREL_QT_MAJOR STREQUAL "5")
    set(OSTREL_QT_MINIMUM 5.15)
    set(OSTREL_NAME_SUFFIX "")
    set(OSTREL_PACKAGE_NAME OstrelClient)
    set(OSTREL_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR})
    set(OSTREL_INSTALL_CATALOGUEDIR ${CMAKE_INSTALL_LOCALEDIR})
elseif(OSTREL_QT_MAJOR STREQUAL "6")
    set(OSTREL_QT_MINIMUM 6.4)
    set(OSTREL_NAME_SUFFIX -qt6)
    set(OSTREL_PACKAGE_NAME OstrelClientQt6)
    set(OSTREL_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/ostrel-qt6)
    set(OSTREL_INSTALL_CATALOGUEDIR ${CMAKE_INSTALL_DATADIR}/ostrelclient-qt6/locale)
else()
    message(FATAL_ERROR "OSTREL_QT_MAJOR must be 5 or 6, not '${OSTREL_QT_MAJOR}'")
endif()
set(OSTREL_DESCRIPTION "Asynchronous XML-RPC client for Qt ${OSTREL_QT_MAJOR}")
