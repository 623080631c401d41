*KEYWORD
$ A bracket bolted to a plate: the root holds the parts, the mesh is included.
*INCLUDE
mesh.k
*PART
bracket
         1         1         1
*PART
plate
         2         2         3
*SECTION_SHELL
         1         2
       1.5       1.5       1.5       1.5
*SECTION_SHELL
         2         2
       0.8       0.8       0.8       0.8
*MAT_ELASTIC
         1    7.8e-9  210000.0       0.3
*MAT_ELASTIC
         2    2.7e-9   70000.0      0.33
*CONTROL_IMPLICIT_GENERAL
         1     0.001
*END
