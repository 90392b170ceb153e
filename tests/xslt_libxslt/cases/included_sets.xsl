<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<!-- included by modules.xsl: attribute sets, one using another -->
<xsl:attribute-set name="base">
  <xsl:attribute name="kind">item</xsl:attribute>
  <xsl:attribute name="size">s</xsl:attribute>
</xsl:attribute-set>
<xsl:attribute-set name="wide" use-attribute-sets="base">
  <xsl:attribute name="size">l</xsl:attribute>
</xsl:attribute-set>
</xsl:stylesheet>
