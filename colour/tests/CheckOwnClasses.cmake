# Checks that the colour bundle holds none of the stabilisation effect's versions of the class
# names both effects use (members only the stabilisation versions have).
execute_process(COMMAND nm -C ${LIBRARY} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
set(stabilisation_only
  "AdobeParamSettingHandler::analyzeButton"
  "AdobeParamSettingHandler::getKvTamsaPlugin"
  "AdobePtrData::getAnalysisPlugin"
  "AdobePluginMain2::isAME"
  "AdobePluginMain2::m_fourCC"
  "RenderingUsecases::lastPath"
  "RenderingUsecases::pathName"
  "EFFECT_PARAM_UI_LABEL::ANALYZE_BUTTON_LABEL"
  "EFFECT_PARAM_UI_LABEL::STABILIZATION_"
  "AnalysisObjects::"
  "ApplySettingManager::"
  "velm::"
  "tamsa_ofx::"
  "velm_manager::")
set(found "")
foreach(name IN LISTS stabilisation_only)
  string(FIND "${out}" "${name}" at)
  if(NOT at EQUAL -1)
    list(APPEND found "${name}")
  endif()
endforeach()
# The colour versions are there.
foreach(name IN ITEMS "AdobeParamSettingHandler::getPavroPtr" "AdobePtrData::exposurePass"
                      "RenderingUsecases::renderMutex" "EFFECT_PARAM_UI_LABEL::EI_MODE_SELECT_LABEL")
  string(FIND "${out}" "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${LIBRARY} lacks the colour effect's ${name}")
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} holds stabilisation versions: ${found}")
endif()
message(STATUS "no stabilisation versions of the shared class names in ${LIBRARY}")
