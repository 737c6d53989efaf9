# Run by cpack before it packages a build that trusts the demo update key.
message(FATAL_ERROR "This build trusts the stand-in services' demo update key (VELORIN_TRUST_DEMO_KEY=ON) "
                    "and is not packaged. Configure with -DVELORIN_TRUST_DEMO_KEY=OFF and the update "
                    "service's keys in VELORIN_UPDATE_KEYS.")
