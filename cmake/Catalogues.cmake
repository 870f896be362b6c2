# Message catalogues: each LANGUAGE.po of a folder compiled for one gettext domain into the
# build tree's locale folder (where tests look them up) and installed to the locale folder
# of the flavour.
find_program(OSTREL_MSGFMT msgfmt)
if(NOT OSTREL_MSGFMT)
    message(FATAL_ERROR "msgfmt not found; install the gettext package")
endif()

# Makes the target NAME that compiles the catalogues of DOMAIN from FOLDER.
function(ostrel_add_catalogues name domain folder)
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.po)
    set(catalogues)
    foreach(source ${sources})
        get_filename_component(language ${source} NAME_WE)
        set(output ${PROJECT_BINARY_DIR}/locale/${language}/LC_MESSAGES)
        set(catalogue ${output}/${domain}.mo)
        add_custom_command(OUTPUT ${catalogue}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${output}
            COMMAND ${OSTREL_MSGFMT} --check -o ${catalogue} ${source}
            DEPENDS ${source}
            COMMENT "Compiling the ${language} catalogue of ${domain}"
            VERBATIM)
        install(FILES ${catalogue} DESTINATION ${OSTREL_INSTALL_CATALOGUEDIR}/${language}/LC_MESSAGES)
        list(APPEND catalogues ${catalogue})
    endforeach()
    add_custom_target(${name} ALL DEPENDS ${catalogues})
endfunction()
