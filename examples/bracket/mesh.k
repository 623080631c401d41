*KEYWORD
*NODE
       1       0.0       0.0       0.0
       2      10.0       0.0       0.0
       3      10.0      10.0       0.0
       4       0.0      10.0       0.0
       5      20.0       0.0       0.0
       6      20.0      10.0       0.0
*ELEMENT_SHELL
       1       1       1       2       3       4
       2       2       2       5       6       3
$ left by the mesher
*SECTION_SHELL
         2         2
       1.0       1.0       1.0       1.0
*END
